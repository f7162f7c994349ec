#include "app/run.hpp"

int main(int argc, char** argv) {
    return tavrel::app::run(argc, argv);
}
