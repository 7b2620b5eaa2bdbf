#pragma once
// The program's control for a router under test: nothing here ever asks the program to exit.

#include "commands/dispatch.h"

struct NoApp : varelune::commands::AppControl {
    void request_exit(int) override {}
};
