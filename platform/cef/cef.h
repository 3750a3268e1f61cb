#pragma once

// The browser layer: include this one header.

#include "cef_app.h"
#include "cef_base.h"
#include "cef_browser.h"
#include "cef_browser_process_handler.h"
#include "cef_client.h"
#include "cef_command_line.h"
#include "cef_cookie.h"
#include "cef_dom.h"
#include "cef_frame.h"
#include "cef_logging.h"
#include "cef_message_router.h"
#include "cef_process_message.h"
#include "cef_render_process_handler.h"
#include "cef_request.h"
#include "cef_scheme.h"
#include "cef_string.h"
#include "cef_task.h"
#include "cef_types.h"
#include "cef_v8.h"
#include "cef_values.h"
