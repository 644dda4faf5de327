// The WinUSB library binding on Windows.
#include "winusb/WinUsbDll.h"

#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/dynamic_library.h"
#include "platform/exit_routines.h"
#include "platform/message_box.h"

// Binds WINUSB.DLL at run time: LoadDLL loads the library, looks up its entry points by name and
// stores each address in a global function pointer of the matching type. The load state, the
// handle, the saved error mode and the saved exit routine are globals as well, because LoadDLL
// sets them and NewExit needs some of them at exit. LoadDLL puts NewExit into the exit chain as
// soon as the library is loaded, and NewExit later unhooks itself and frees the handle. The
// pointers hold usable addresses only between those two calls. A missing library leaves them null,
// while a missing entry point raises an exception.
struct _OVERLAPPED;

// The library's published prototypes, one type per entry point.
using TWinUsb_Initialize = std::int32_t(__stdcall*)(void* DeviceHandle, WINUSB_INTERFACE_HANDLE* InterfaceHandle);
using TWinUsb_Free = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle);
using TWinUsb_GetAssociatedInterface = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                                 std::uint8_t AssociatedInterfaceIndex,
                                                                 WINUSB_INTERFACE_HANDLE* AssociatedInterfaceHandle);
using TWinUsb_GetDescriptor = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                        std::uint8_t DescriptorType, std::uint8_t Index,
                                                        std::uint16_t LanguageID, std::uint8_t* Buffer,
                                                        std::uint32_t BufferLength, std::uint32_t* LengthTransferred);
using TWinUsb_QueryInterfaceSettings = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                                 std::uint8_t AlternateInterfaceNumber,
                                                                 DESCRIPTOR* UsbAltInterfaceDescriptor);
using TWinUsb_QueryDeviceInformation = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                                 std::uint32_t InformationType,
                                                                 std::uint32_t* BufferLength, void* Buffer);
using TWinUsb_SetCurrentAlternateSetting = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                                     std::uint8_t SettingNumber);
using TWinUsb_GetCurrentAlternateSetting = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                                     std::uint8_t* SettingNumber);
using TWinUsb_QueryPipe = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                    std::uint8_t AlternateInterfaceNumber, std::uint8_t PipeIndex,
                                                    _WINUSB_PIPE_INFORMATION* PipeInformation);
using TWinUsb_SetPipePolicy = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle, std::uint8_t PipeID,
                                                        std::uint32_t PolicyType, std::uint32_t ValueLength,
                                                        void* Value);
using TWinUsb_GetPipePolicy = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle, std::uint8_t PipeID,
                                                        std::uint32_t PolicyType, std::uint32_t* ValueLength,
                                                        void* Value);
using TWinUsb_ReadPipe = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle, std::uint8_t PipeID,
                                                   std::uint8_t** Buffer, std::uint32_t BufferLength,
                                                   std::uint32_t* LengthTransferred, _OVERLAPPED* Overlapped);
using TWinUsb_WritePipe = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle, std::uint8_t PipeID,
                                                    std::uint8_t** Buffer, std::uint32_t BufferLength,
                                                    std::uint32_t* LengthTransferred, _OVERLAPPED* Overlapped);
using TWinUsb_ControlTransfer = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                          _WINUSB_SETUP_PACKET SetupPacket, std::uint8_t* Buffer,
                                                          std::uint32_t BufferLength, std::uint32_t* LengthTransferred,
                                                          _OVERLAPPED* Overlapped);
using TWinUsb_ResetPipe = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle, std::uint8_t PipeID);
using TWinUsb_AbortPipe = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle, std::uint8_t PipeID);
using TWinUsb_FlushPipe = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle, std::uint8_t PipeID);
using TWinUsb_SetPowerPolicy = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                         std::uint32_t PolicyType, std::uint32_t ValueLength,
                                                         void* Value);
using TWinUsb_GetPowerPolicy = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                         std::uint32_t PolicyType, std::uint32_t* ValueLength,
                                                         void* Value);
using TWinUsb_GetOverlappedResult = std::int32_t(__stdcall*)(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                              _OVERLAPPED* lpOverlapped,
                                                              std::uint32_t* lpNumberOfBytesTransferred,
                                                              std::int32_t bWait);
using TWinUsb_ParseConfigurationDescriptor = DESCRIPTOR(__stdcall*)(DESCRIPTOR* ConfigurationDescriptor,
                                                                    void* StartPosition, std::int32_t InterfaceNumber,
                                                                    std::int32_t AlternateSetting,
                                                                    std::int32_t InterfaceClass,
                                                                    std::int32_t InterfaceSubClass,
                                                                    std::int32_t InterfaceProtocol);
using TWinUsb_ParseDescriptors = DESCRIPTOR(__stdcall*)(void* DescriptorBuffer, std::uint32_t TotalLength,
                                                        void* StartPosition, std::int32_t DescriptorType);

// Turns true as soon as the library is loaded, before the lookups, so true alone does not prove
// that the pointers below are filled. It guards LoadDLL against a second run.
bool DLLLoaded = false;
// What the load gave, stored even when it counts as failed; LoadDLL treats values below 32 as no
// library.
std::uint32_t DLLHandle = 0;
// The error mode in force before LoadDLL changed it, kept so that it can be put back after the
// load.
std::int32_t ErrorMode = 0;
// The exit routine that was installed before NewExit. It may be null, and it must be handed back
// or the routines behind it drop out of the chain.
exit_routines::Routine SaveExit = nullptr;

TWinUsb_Initialize WinUsb_Initialize = nullptr;
// The suffix is part of the variable's name only; LoadDLL looks up the plain exported name, here
// WinUsb_Free.
TWinUsb_Free WinUsb_Free_NotYetTested = nullptr;
TWinUsb_GetAssociatedInterface WinUsb_GetAssociatedInterface_NotYetTested = nullptr;
TWinUsb_GetDescriptor WinUsb_GetDescriptor = nullptr;
TWinUsb_QueryInterfaceSettings WinUsb_QueryInterfaceSettings_NotYetTested = nullptr;
TWinUsb_QueryDeviceInformation WinUsb_QueryDeviceInformation_NotYetTested = nullptr;
TWinUsb_SetCurrentAlternateSetting WinUsb_SetCurrentAlternateSetting_NotYetTested = nullptr;
TWinUsb_GetCurrentAlternateSetting WinUsb_GetCurrentAlternateSetting_NotYetTested = nullptr;
TWinUsb_QueryPipe WinUsb_QueryPipe = nullptr;
TWinUsb_SetPipePolicy WinUsb_SetPipePolicy_NotYetTested = nullptr;
TWinUsb_GetPipePolicy WinUsb_GetPipePolicy_NotYetTested = nullptr;
TWinUsb_ReadPipe WinUsb_ReadPipe = nullptr;
TWinUsb_WritePipe WinUsb_WritePipe = nullptr;
TWinUsb_ControlTransfer WinUsb_ControlTransfer_NotYetTested = nullptr;
TWinUsb_ResetPipe WinUsb_ResetPipe = nullptr;
TWinUsb_AbortPipe WinUsb_AbortPipe_NotYetTested = nullptr;
TWinUsb_FlushPipe WinUsb_FlushPipe_NotYetTested = nullptr;
TWinUsb_SetPowerPolicy WinUsb_SetPowerPolicy_NotYetTested = nullptr;
TWinUsb_GetPowerPolicy WinUsb_GetPowerPolicy_NotYetTested = nullptr;
TWinUsb_GetOverlappedResult WinUsb_GetOverlappedResult_NotYetTested = nullptr;
TWinUsb_ParseConfigurationDescriptor WinUsb_ParseConfigurationDescriptor_NotYetTested = nullptr;
TWinUsb_ParseDescriptors WinUsb_ParseDescriptors_NotYetTested = nullptr;

namespace {

// The handle is kept in 32 bits, which holds a module handle of this 32-bit program.
static_assert(sizeof(dynamic_library::LibraryHandle) == sizeof(DLLHandle));

// The Windows error mode flag against the system's own box for a file that is not found, which
// leaves LoadDLL to report a missing library itself.
constexpr std::uint32_t SEM_NOOPENFILEERRORBOX = 0x8000;

// Nothing catches it: it ends start-up with the report of an unhandled error.
class AssertionFailure : public std::logic_error {
 public:
  // The message carries the bare file name and the line of the place handed in, which for a failed
  // lookup identifies the entry point.
  explicit AssertionFailure(const std::source_location& where)
      : std::logic_error("Assertion failure (" + FileName(where) + ", line " + std::to_string(where.line()) + ")") {}

 private:
  // Cuts the folders off, since what the compiler records as the file name can include a path with
  // either kind of slash.
  static std::string FileName(const std::source_location& where) {
    std::string_view path = where.file_name();
    // For "winusb/WinUsbDll.cpp" the last slash is at index 6, so the text from 7 on,
    // "WinUsbDll.cpp", is kept. Without a slash the search gives npos, and npos + 1 wraps to 0,
    // which keeps the whole name.
    return std::string(path.substr(path.find_last_of("/\\") + 1));
  }
};

// The place has no default here, so that Resolve must pass on its caller's; a default would report
// the line inside Resolve for every failure.
void Assert(bool condition, const std::source_location& where) {
  if (!condition) throw AssertionFailure(where);
}

// Takes the pointer type from the variable, so the cast always fits the declaration. Nothing
// compares that type with the library's real function: a wrong parameter list would compile and,
// under __stdcall, upset the stack at the call. The default place is evaluated where Resolve is
// called, so each lookup in LoadDLL reports its own line.
template <class Signature>
void Resolve(Signature& variable, const char* name,
             const std::source_location& where = std::source_location::current()) {
  // The variable is written before the check, so a name that is not found leaves it null when the
  // exception goes out.
  variable = reinterpret_cast<Signature>(dynamic_library::Resolve(DLLHandle, name));
  Assert(variable != nullptr, where);
}

}  // namespace

// Ends in one of three ways: all pointers set, a message box with the pointers still null, or an
// AssertionFailure from the first lookup that fails.
void LoadDLL() {
  // A second pass would save NewExit itself in SaveExit, and NewExit would then reinstall itself
  // instead of the routine before it. After a failed load the flag is false, so another call tries
  // again.
  if (DLLLoaded) return;
  // WINUSB.DLL is not one of the libraries Windows always takes from its own folder.
  dynamic_library::SearchSystemFolderOnly();
  // Passes this one flag alone, not merged with those in force, and keeps the returned earlier
  // mode for the end of the function.
  ErrorMode = static_cast<std::int32_t>(dynamic_library::SetErrorMode(SEM_NOOPENFILEERRORBOX));
  DLLHandle = static_cast<std::uint32_t>(dynamic_library::Load(L"WINUSB.DLL"));
  // A null handle is 0 and lands here, as would 1 to 31; from 32 up the load counts as successful.
  if (DLLHandle < 32) {
    DLLLoaded = false;
    message_box::ShowMessage(L"Error: WINUSB.DLL could not be loaded !!");
  } else {
    DLLLoaded = true;
    // The old routine has to be saved before the next line overwrites it. Both come before the
    // lookups, so NewExit is already hooked in when one of them throws.
    SaveExit = exit_routines::ExitProc;
    exit_routines::ExitProc = NewExit;
    // The lookups stop at the first missing name. If WinUsb_GetDescriptor were absent, the three
    // pointers before it would be set, its own would be null and the later ones would keep their
    // null. A new entry point needs its type, its variable and a line here.
    Resolve(WinUsb_Initialize, "WinUsb_Initialize");
    Resolve(WinUsb_Free_NotYetTested, "WinUsb_Free");
    Resolve(WinUsb_GetAssociatedInterface_NotYetTested, "WinUsb_GetAssociatedInterface");
    Resolve(WinUsb_GetDescriptor, "WinUsb_GetDescriptor");
    Resolve(WinUsb_QueryInterfaceSettings_NotYetTested, "WinUsb_QueryInterfaceSettings");
    Resolve(WinUsb_QueryDeviceInformation_NotYetTested, "WinUsb_QueryDeviceInformation");
    Resolve(WinUsb_SetCurrentAlternateSetting_NotYetTested, "WinUsb_SetCurrentAlternateSetting");
    Resolve(WinUsb_GetCurrentAlternateSetting_NotYetTested, "WinUsb_GetCurrentAlternateSetting");
    Resolve(WinUsb_QueryPipe, "WinUsb_QueryPipe");
    Resolve(WinUsb_SetPipePolicy_NotYetTested, "WinUsb_SetPipePolicy");
    Resolve(WinUsb_GetPipePolicy_NotYetTested, "WinUsb_GetPipePolicy");
    Resolve(WinUsb_ReadPipe, "WinUsb_ReadPipe");
    Resolve(WinUsb_WritePipe, "WinUsb_WritePipe");
    Resolve(WinUsb_ControlTransfer_NotYetTested, "WinUsb_ControlTransfer");
    Resolve(WinUsb_ResetPipe, "WinUsb_ResetPipe");
    Resolve(WinUsb_AbortPipe_NotYetTested, "WinUsb_AbortPipe");
    Resolve(WinUsb_FlushPipe_NotYetTested, "WinUsb_FlushPipe");
    Resolve(WinUsb_SetPowerPolicy_NotYetTested, "WinUsb_SetPowerPolicy");
    Resolve(WinUsb_GetPowerPolicy_NotYetTested, "WinUsb_GetPowerPolicy");
    Resolve(WinUsb_GetOverlappedResult_NotYetTested, "WinUsb_GetOverlappedResult");
    Resolve(WinUsb_ParseConfigurationDescriptor_NotYetTested, "WinUsb_ParseConfigurationDescriptor");
    Resolve(WinUsb_ParseDescriptors_NotYetTested, "WinUsb_ParseDescriptors");
  }
  // Not reached after an assertion failure, which leaves the error mode as it is.
  dynamic_library::SetErrorMode(static_cast<std::uint32_t>(ErrorMode));
}

// Installed only after a successful load, so DLLHandle holds a loaded module when this runs.
void NewExit() {
  exit_routines::ExitProc = SaveExit;
  // Once the library is released the pointers still hold their old addresses, and DLLLoaded stays
  // true, so neither may be relied on from here on.
  dynamic_library::Free(DLLHandle);
}
