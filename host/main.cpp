/*
 * Hands control to run() without passing on any command-line arguments.
 */
#include "gtk_host.h"

int main() {
  lectorn::run();
}
