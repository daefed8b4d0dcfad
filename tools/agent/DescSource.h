// The simulated agent as the place from which a host learns its devices: a
// descriptor directory (MdioVorn::VornDir) served on the agent's socket at
// /<sysname>/mdio/<agent id>/vornDir, filled from a file that is read again on
// SIGHUP (docs/usage.md).
#pragma once

#include <string>
#include <vector>

#include "mdio/MdioVornDesc.h"
#include "zyn/mount/Mount.h"

namespace SimAgent {

// One line of the file: NAME ACCEL BUS PORT CLAUSE AGENT (clause 22 or 45).
struct DescLine {
  std::string name;
  unsigned accelId = 0, busId = 0, portAddr = 0;
  Pellix::Clause clause = Pellix::clause22;
  unsigned agentId = 0;
};

// The descriptors of the file's text; std::runtime_error "line N: ..." for a
// line that is not one (blank lines and lines starting with '#' are skipped).
std::vector<DescLine> parseDescriptors(std::string const& text);

// "/<sysname>/mdio/<agent id>/vornDir"
std::string vornDirPath(std::string const& sysname, unsigned agentId);

class DescSource {
public:
  // Serves the directory at path and fills it; std::runtime_error when the file
  // cannot be read or parsed.
  DescSource(std::string file, Zyn::MountServer::Ptr const& server, std::string const& path);

  // Reads the file again and makes the directory hold exactly its descriptors:
  // a new name is made, a changed route is set attribute by attribute, a missing
  // name is removed. A file that cannot be read or parsed changes nothing: the
  // reason is traced and false returned.
  bool reload();
  MdioVorn::VornDir::Ptr const& dir() const { return dir_; }

private:
  void apply(std::vector<DescLine> const& lines);
  std::string file_;
  MdioVorn::VornDir::Ptr dir_;
};

}  // namespace SimAgent
