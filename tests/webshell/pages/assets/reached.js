window.reachedScript = true;
