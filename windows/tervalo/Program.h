// The app's entry: reads where the desktop and the bundle are (command line, then environment), and starts
// the XAML application with the callback that makes App.
#pragma once

namespace tervalo::app {

class Program {
public:
    // The process's exit status: 0 once the app has ended, 1 when it could not start, 2 for a bad command
    // line, 3 when its script failed (a non-zero exit status or a signal) or could not be started and so
    // ended the app, which happens only without a control channel.
    static int Main(int argc, char** argv);
};

} // namespace tervalo::app
