/*
 * Hands control to start_application, which does not return.
 */
#include "native/src/lib/lib.hh"

int main(int, char**) {
  movra::start_application();
}
