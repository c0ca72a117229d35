// A program that only runs, for a minute at most: copied under the product's
// name and started, it is the product the customer still has open.
#include <windows.h>

int main() {
    ::Sleep(60000);
    return 0;
}
