#include "engine/init_engine.h"
#include "window/make_arrange.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    init_engine();

    QApplication application(argc, argv);
    make_arrange window;
    const int exit_code = window.run();
    // Download jobs may still be running: end here, at once, without waiting
    // for them or destroying anything they still use.
    std::fflush(nullptr);
    std::_Exit(exit_code);
}
