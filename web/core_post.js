// Appended inside the core's module: the make worker suspends the core
// while it fills a read window (see read_windows.js), which takes the
// module's Asyncify.
Module['asyncify'] = Asyncify;
