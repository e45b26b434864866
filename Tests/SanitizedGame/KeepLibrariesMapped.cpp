// Linked into the sanitized builds of the game and of its played run: the
// system's libraries that the game loads and unloads on the way (the GL
// driver, the sound library's backends, the desktop's services) stay mapped
// to the end of the program. The leak check at exit scans their data for
// what their blocks point to; a library unloaded before it left its blocks
// unreachable, and their allocation stacks without a name.
extern "C" int dlclose(void*)
{
    return 0;
}
