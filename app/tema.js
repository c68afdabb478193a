// Theme switcher: runs before the body.
