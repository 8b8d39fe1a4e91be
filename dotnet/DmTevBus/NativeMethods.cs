// The library's C exports as P/Invoke declarations: Winapi (stdcall on win-x86), byte flags,
// blittable arguments, and structs laid out as the C header lays them out in both bitnesses.
using System;
using System.Runtime.InteropServices;

namespace DmTevBus
{
    internal static unsafe class NativeMethods
    {
        // .NET resolves the name through the package's runtimes/<rid>/native folder (dmTEVBus.dll on
        // Windows, libdmTEVBus.so on Linux) or the host's own search path.
        internal const string Library = "dmTEVBus";

        [UnmanagedFunctionPointer(CallingConvention.Winapi)]
        internal delegate int FlashObserver(IntPtr user, FlashStepNative* step);

        [StructLayout(LayoutKind.Sequential)]
        internal struct FlashStepNative
        {
            internal uint Attempt;
            internal uint Stage;
            internal uint WordsSent;
            internal uint WordsTotal;
            internal int Status;
            internal int HttpStatus;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct FlashOptionsNative
        {
            internal uint Size;
            internal uint BlockWords;
            internal uint Retries;
            internal uint RetryDelayMs;
            internal IntPtr Observer;
            internal IntPtr User;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct FlashReportNative
        {
            internal uint Size;
            internal int Status;
            internal uint Attempts;
            internal uint Stage;
            internal uint WordsSent;
            internal int FirstFailure;
            internal int FirstFailureHttpStatus;
            internal uint FirstFailureStage;
            internal uint Milliseconds;
        }

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, EntryPoint = "dmTEVBusOpenTarget", BestFitMapping = false, ThrowOnUnmappableChar = true)]
        internal static extern int OpenTarget([MarshalAs(UnmanagedType.LPStr)] string hostName, uint timeoutMs, out TargetHandle target);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, EntryPoint = "dmTEVBusCloseTarget")]
        internal static extern int CloseTarget(IntPtr target);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, EntryPoint = "dmTEVBusSetTargetTimeout")]
        internal static extern int SetTargetTimeout(TargetHandle target, uint timeoutMs);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, EntryPoint = "dmTEVBusTargetGetConfigurationData")]
        internal static extern int GetConfigurationData(TargetHandle target, uint first, uint second, out uint value, byte flag);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, EntryPoint = "dmTEVBusTargetSetConfigurationData")]
        internal static extern int SetConfigurationData(TargetHandle target, uint first, uint second, uint value, byte flag);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, EntryPoint = "dmTEVBusTargetSupportsFirmwareDownload")]
        internal static extern int SupportsFirmwareDownload(TargetHandle target, uint first, out byte supported);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, EntryPoint = "dmTEVBusTargetStartFirmwareDownload")]
        internal static extern int StartFirmwareDownload(TargetHandle target, uint first);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, EntryPoint = "dmTEVBusTargetWriteFirmware")]
        internal static extern int WriteFirmware(TargetHandle target, uint first, uint count, int* words);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, EntryPoint = "dmTEVBusTargetStopFirmwareDownload")]
        internal static extern int StopFirmwareDownload(TargetHandle target, uint first);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, EntryPoint = "dmTEVBusTargetFlashEx")]
        internal static extern int FlashEx(TargetHandle target, uint first, uint count, int* words, FlashOptionsNative* options, FlashReportNative* report);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, EntryPoint = "dmTEVBusTargetLastHttpStatus")]
        internal static extern int LastHttpStatus(TargetHandle target);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, EntryPoint = "dmTEVBusStatusName")]
        internal static extern IntPtr StatusName(int status);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, EntryPoint = "dmTEVBusStatusText")]
        internal static extern IntPtr StatusText(int status);
    }
}
