// Reads or sets the owner and access list of a file or folder, in SDDL: the state that Wine keeps
// for what a program sets (and so what the setup reads back) without enforcing it.
//   file-security <path>          prints "O:<owner>D:<list>"
//   file-security <path> <sddl>   sets the owner and the list that <sddl> holds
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
  if (count != 2 && count != 3) {
    std::fprintf(stderr, "usage: file-security <path> [<sddl>]\n");
    return 2;
  }
  const wchar_t* path = arguments.get()[1];
  if (count == 3) {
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
    if (!SetFileSecurityW(path, parts, made)) return Failed("SetFileSecurityW");
    return 0;
  }
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  GetFileSecurityW(path, parts, nullptr, 0, &size);
  if (size == 0) return Failed("GetFileSecurityW");
  const auto read = std::make_unique<char[]>(size);
  if (!GetFileSecurityW(path, parts, read.get(), size, &size)) return Failed("GetFileSecurityW");
  LPWSTR sddl = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(read.get(), SDDL_REVISION_1, parts, &sddl, nullptr))
    return Failed("ConvertSecurityDescriptorToStringSecurityDescriptorW");
  const std::unique_ptr<wchar_t, LocalFreer> text(sddl);
  std::printf("%ls\n", sddl);
  return 0;
}
