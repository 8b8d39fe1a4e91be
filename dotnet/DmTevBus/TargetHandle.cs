// The native target handle as a SafeHandle: a handle the caller forgets to dispose is still closed
// by the finalizer, and one in use by a call is closed only once that call has returned.
using System;
using System.Runtime.InteropServices;

namespace DmTevBus
{
    internal sealed class TargetHandle : SafeHandle
    {
        // Created by the marshaller for dmTEVBusOpenTarget's out parameter.
        public TargetHandle() : base(IntPtr.Zero, ownsHandle: true)
        {
        }

        public override bool IsInvalid => handle == IntPtr.Zero;

        protected override bool ReleaseHandle()
        {
            // Always 0: the library closes the connection and frees the record.
            NativeMethods.CloseTarget(handle);
            return true;
        }
    }
}
