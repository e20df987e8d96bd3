// The COM ports present, with what the system says of each.
#include "../port_details.h"
#include "serial/port_info.h"

namespace pdt::cli {

std::vector<PortDetails> DescribePorts(const std::string&) {
    std::vector<PortDetails> ports;
    for (const auto& info : serial::ListPorts()) {
        PortDetails port;
        port.device = info.name;
        port.name = info.name;
        port.byId = info.aliases;
        port.description = info.description;
        ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace pdt::cli
