namespace { [[maybe_unused]] int placeholder_cef = 0; }
