// The crash handler program that the library expects beside the service. On this platform it only tells
// what it is: the stand-in library checks that it is there and never starts it.
#include <cstdio>

int main() {
    std::puts("kestrin_crash_handler: stand-in, no crash reports are collected on this platform");
    return 0;
}
