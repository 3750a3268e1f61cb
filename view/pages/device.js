// The page section for gamepad properties, memory and input settings.
