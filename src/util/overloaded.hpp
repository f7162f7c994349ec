#pragma once

namespace tavrel {

// A visitor from lambdas: std::visit(Overloaded{[](A) {…}, [](B) {…}}, v).
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace tavrel
