/*
 * Starts the program with its arguments, without the program name.
 */
#include <string>
#include <vector>

#include "app/start_up.h"

int main(int argc, char* argv[]) {
  return vendrake::runProgram(std::vector<std::string>(argv + 1, argv + argc));
}
