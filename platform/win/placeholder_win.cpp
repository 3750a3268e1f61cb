namespace { [[maybe_unused]] int placeholder_win = 0; }
