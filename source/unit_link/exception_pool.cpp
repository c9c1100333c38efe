// The statically linked C++ run-time allocates its emergency exception pool
// (72,704 bytes with gcc 12) when the library is loaded and never frees it,
// so that a host that loads and unloads the unit again and again loses that
// much each time. gcc 12 sizes the pool when the run-time is built and offers
// no setting to change or skip it, but frees it in __gnu_cxx::__freeres (the
// hook that leak checkers call at exit). It runs here as the library's last
// finaliser, after the destructors of its static objects, when nothing of
// the unit runs any more and no exception can need the pool.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {

__attribute__((destructor(101))) void freeExceptionPool() { __gnu_cxx::__freeres(); }

}  // namespace
