// The page section for the sample profile.
