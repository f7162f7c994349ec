#include "shell/run.hpp"

#include "shell/config.hpp"
#include "util/log.hpp"

namespace tavrel {

int run(int, char**) {
    // Without a log file the program still works; standard output keeps the record.
    if (auto opened = log::to_file(config::log_file()); !opened) {
        log::program().error("{}", opened.error().chain());
    }
    log::program().info("{} {} starting", config::product_name, config::version);
    return 0;
}

}  // namespace tavrel
