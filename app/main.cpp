#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/start_up.h"

int main(int argc, char* argv[]) {
  const vendrake::StartRequest request = vendrake::readCommandLine(
      std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr, std::time(nullptr));
  if (request.exitStatus) return *request.exitStatus;
  vendrake::startUp(request.loginCookies, request.saveFile);
  return 0;
}
