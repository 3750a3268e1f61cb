// The page section for settings, popup, macro page and firmware.
