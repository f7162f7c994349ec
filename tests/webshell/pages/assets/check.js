// Runs only when served as JavaScript: module scripts refuse any other type.
window.moduleRan = true;
