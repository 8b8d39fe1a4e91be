// The library's statuses: the constants are generated from its catalogue at build; the words for
// any status, the target's own codes included, come from the native library itself.
using System;
using System.Collections.Generic;
using System.Text;

namespace DmTevBus
{
    /// <summary>
    /// The statuses the library returns, by the catalogue's names (<see cref="TimedOut"/> is
    /// <c>DMTEVBUS_TIMED_OUT</c> of the C header), and the library's words for any status.
    /// </summary>
    public static partial class Status
    {
        /// <summary>Every status of the library's catalogue, success included, in its order.</summary>
        public static IReadOnlyList<int> All => CatalogueNumbers;

        /// <summary>
        /// The library's short name of a status, e.g. <c>"timed-out"</c>; a status that is not the
        /// library's is named as the target's own code (or libcurl's, for a positive one).
        /// </summary>
        public static string Name(int status) => Utf8(NativeMethods.StatusName(status));

        /// <summary>The library's sentence for a status, as the tool prints it.</summary>
        public static string Text(int status) => Utf8(NativeMethods.StatusText(status));

        private static unsafe string Utf8(IntPtr text)
        {
            // The library's texts are static and never null.
            var bytes = (byte*)text;
            var length = 0;
            while (bytes[length] != 0)
                ++length;
            return Encoding.UTF8.GetString(bytes, length);
        }
    }
}
