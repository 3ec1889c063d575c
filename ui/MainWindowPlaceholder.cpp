// Replaced by the real window.
