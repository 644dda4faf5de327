// Sets the owner and access list of a file or folder from SDDL, through the calls a Windows
// program uses; Wine keeps of them what its Unix owner and mode can hold, which is what the setup
// then reads back.
//   file-security <path> <sddl>
// Ends with 0, or 1 saying what failed.
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>

namespace {

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

int Failed(const char* what) {
  std::fprintf(stderr, "file-security: %s failed (%lu)\n", what, GetLastError());
  return 1;
}

}  // namespace

int main() {
  int count = 0;
  const std::unique_ptr<LPWSTR, LocalFreer> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
  if (count != 3) {
    std::fprintf(stderr, "usage: file-security <path> <sddl>\n");
    return 2;
  }
  PSECURITY_DESCRIPTOR made = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(arguments.get()[2], SDDL_REVISION_1, &made, nullptr))
    return Failed("ConvertStringSecurityDescriptorToSecurityDescriptorW");
  const std::unique_ptr<void, LocalFreer> descriptor(made);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(made, &control, &revision);
  SECURITY_INFORMATION parts = DACL_SECURITY_INFORMATION;
  parts |= (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (GetSecurityDescriptorOwner(made, &owner, &defaulted) && owner) parts |= OWNER_SECURITY_INFORMATION;
  if (!SetFileSecurityW(arguments.get()[1], parts, made)) return Failed("SetFileSecurityW");
  return 0;
}
