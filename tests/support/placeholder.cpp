// Keeps the support library non-empty until its helpers land.
namespace { [[maybe_unused]] int testSupportPlaceholder = 0; }
