namespace { [[maybe_unused]] int placeholder_crash = 0; }
