// Stands in for the program's hand-off mode in the launcher tests: sends
// argv[1] to the socket named by PROBE_SOCKET, exit status 0 when sent.

#include <cstdlib>

#include "shell/ipc_server.h"

int main(int argc, char** argv) {
  const char* socket = std::getenv("PROBE_SOCKET");
  if (argc < 2 || !socket) return 1;
  return brevora::shell::ipc_server::hand_over(socket, argv[1]) ? 0 : 1;
}
