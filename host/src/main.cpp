#include <cstdio>

int main() {
    std::fputs("orrinex: no mode given\n", stderr);
    return 1;
}
