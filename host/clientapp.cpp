/*
 * Gives the application object its default constructor and destructor.
 */
#include "clientapp.h"

ClientApp::ClientApp() = default;

ClientApp::~ClientApp() = default;
