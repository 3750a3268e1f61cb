namespace { [[maybe_unused]] int placeholder_qxt = 0; }
