// Appended inside the core's module: the page's worker suspends the core
// while it fills a read window (see readThroughWindows in app.js), which
// takes the module's Asyncify.
Module['asyncify'] = Asyncify;
