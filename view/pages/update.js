// The page section for check for updates.
