// pellix-host: a host program that reads the identifier registers (2 and 3) of
// the clause 22 device at port 1 of bus 0, accelerator 0, through the MDIO client
// of agent 0, and prints them.
//
// Built against an installed Pellix, either way:
//   cmake -S examples/host -B build-host -DCMAKE_PREFIX_PATH=<prefix>
//   g++ -std=c++20 examples/host/main.cpp $(pkg-config --cflags --libs pellix)
//
// It reaches the agent listening on agent 0's socket (ZYN_SOCKET_DIR, else
// $XDG_RUNTIME_DIR/zyn or /tmp/zyn-<uid>; MDIOAGENTSOCKNAME, else mdio).
// Exit codes: 0 when the agent answered with success, 1 otherwise.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pellix/PellixNotLogged.h"
#include "zyn/runtime/Activity.h"

namespace {

// Keeps the status and data the client hands back.
class Answer : public QuorlClient::Callback {
public:
  Answer() : QuorlClient::Callback("pellix-host") {}
  void call(QuorlClient::QuorlStatus const& status, Zyn::String8 data) override {
    answered = true;
    ok = status;
    bytes = data;
  }
  bool answered = false;
  bool ok = false;
  Zyn::String8 bytes;
};

}  // namespace

int main() {
  auto* am = Zyn::activityManager();
  // The client of agent 0 under this process's name; it mounts the request table
  // and the bus status from the agent's socket and queues requests until then.
  auto client = Zyn::Entity::singleton<Pellix::MdioDir>()->pellixIs(am->config()->sysname(), false,
                                                                    std::to_string(getpid()), Hardware::QuorlAgentId(0));
  Zyn::Ptr<Answer> answer(new Answer());
  client->doNewRequest(Pellix::clause22, Hardware::QuorlAccelId(0), Hardware::Mdio::BusId(0),
                       Hardware::Mdio::PortAddr(1), U5(0), U16(2), Zyn::String8(), U16(2), Zyn::String8(), false, answer);
  if (!am->runUntil([&] { return answer->answered; }, 10.0)) {
    std::fprintf(stderr, "pellix-host: no answer from the agent within 10 s\n");
    return 1;
  }
  if (!answer->ok || answer->bytes.size() != 4) {
    std::fprintf(stderr, "pellix-host: the agent refused the read (%zu data bytes)\n", answer->bytes.size());
    return 1;
  }
  auto const* b = reinterpret_cast<unsigned char const*>(answer->bytes.data());
  std::printf("pellix-host: clause 22 port 1 identifier %02x%02x %02x%02x\n", b[0], b[1], b[2], b[3]);
  return 0;
}
