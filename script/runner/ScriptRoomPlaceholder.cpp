// The script runner lands here.
