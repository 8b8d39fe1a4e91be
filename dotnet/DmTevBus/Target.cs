// One networked target through its own native handle: configuration values, firmware downloads and
// the whole flash, with the library's statuses turned into exceptions.
using System;
using System.Buffers.Binary;
using System.IO;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Threading;
using System.Threading.Tasks;

namespace DmTevBus
{
    /// <summary>
    /// A target, reached through its service locator, with a time limit for each request.
    /// </summary>
    /// <remarks>
    /// Any number of targets may be open at once, and calls on different targets may run on
    /// different threads at the same time. One target serves one call at a time: a call that comes
    /// while another on the same target runs throws <see cref="TargetBusyException"/> at once and
    /// sends nothing. <see cref="Dispose"/> while a call runs closes the target once that call has
    /// returned.
    /// </remarks>
    public sealed class Target : IDisposable
    {
        /// <summary>The time limit <see cref="Open"/> gives a target when none is named: 30 s, as the tool's and the Python package's.</summary>
        public static readonly TimeSpan DefaultTimeout = TimeSpan.FromSeconds(30);

        private readonly TargetHandle handle;
        private TimeSpan? timeout;

        private Target(TargetHandle handle, string host, TimeSpan? timeout)
        {
            this.handle = handle;
            this.timeout = timeout;
            Host = host;
        }

        /// <summary>The host text the target was opened with.</summary>
        public string Host { get; }

        /// <summary>
        /// Finds the target's web server through its service locator (TCP 3580) and opens a
        /// connection of its own.
        /// </summary>
        /// <param name="host">A host name, a dotted IPv4 address, or "" for this machine.</param>
        /// <param name="timeout">
        /// Bounds the whole open and then each request; null for <see cref="DefaultTimeout"/>,
        /// <see cref="System.Threading.Timeout.InfiniteTimeSpan"/> for no limit.
        /// </param>
        public static Target Open(string host, TimeSpan? timeout = null)
        {
            if (host is null)
                throw new ArgumentNullException(nameof(host));
            var limit = timeout ?? DefaultTimeout;
            var milliseconds = Milliseconds(limit, nameof(timeout));
            // The C text ends at the first NUL: a host text with one in it would name another host.
            if (host.IndexOf('\0') >= 0)
                throw DmTevBusException.FromStatus(Status.BadHostText);
            var status = NativeMethods.OpenTarget(host, milliseconds, out var handle);
            if (status != Status.Success)
            {
                handle.Dispose();
                throw DmTevBusException.FromStatus(status);
            }
            return new Target(handle, host, milliseconds == 0 ? (TimeSpan?)null : limit);
        }

        /// <summary>
        /// <see cref="Open"/> off the caller's thread. <paramref name="cancel"/> stops an open that
        /// has not begun; one under way runs to its end, within its time limit.
        /// </summary>
        public static Task<Target> OpenAsync(string host, TimeSpan? timeout = null, CancellationToken cancel = default) =>
            Task.Run(() => Open(host, timeout), cancel);

        /// <summary>
        /// The time limit of each request; null when there is none. Setting null or
        /// <see cref="System.Threading.Timeout.InfiniteTimeSpan"/> removes the limit.
        /// </summary>
        public TimeSpan? Timeout
        {
            get => timeout;
            set
            {
                var milliseconds = value is null ? 0 : Milliseconds(value.Value, nameof(value));
                Check(NativeMethods.SetTargetTimeout(handle, milliseconds));
                timeout = milliseconds == 0 ? null : value;
            }
        }

        /// <summary>The HTTP status of the last request's reply, 0 if none came.</summary>
        public int LastHttpStatus => NativeMethods.LastHttpStatus(handle);

        /// <summary>Reads the configuration value addressed by first/second.</summary>
        public uint Get(uint first, uint second, bool flag = false)
        {
            Check(NativeMethods.GetConfigurationData(handle, first, second, out var value, flag ? (byte)1 : (byte)0));
            return value;
        }

        /// <summary>Writes the configuration value addressed by first/second.</summary>
        public void Set(uint first, uint second, uint value, bool flag = false) =>
            Check(NativeMethods.SetConfigurationData(handle, first, second, value, flag ? (byte)1 : (byte)0));

        /// <summary>Whether the target takes firmware at <paramref name="first"/>.</summary>
        public bool SupportsFirmware(uint first)
        {
            Check(NativeMethods.SupportsFirmwareDownload(handle, first, out var supported));
            return supported != 0;
        }

        /// <summary>Starts a firmware download.</summary>
        public void StartDownload(uint first) => Check(NativeMethods.StartFirmwareDownload(handle, first));

        /// <summary>Sends one block of words.</summary>
        public unsafe void WriteBlock(uint first, ReadOnlySpan<int> words)
        {
            fixed (int* pointer = words)
                Check(NativeMethods.WriteFirmware(handle, first, (uint)words.Length, pointer));
        }

        /// <summary>Ends a firmware download.</summary>
        public void StopDownload(uint first) => Check(NativeMethods.StopFirmwareDownload(handle, first));

        /// <summary>
        /// The whole download: asks whether the target takes firmware at <paramref name="first"/>,
        /// starts, sends the words in blocks and stops, starting again after a failed block or stop
        /// up to <see cref="FlashOptions.Retries"/> times.
        /// </summary>
        /// <param name="first">The firmware address.</param>
        /// <param name="words">The image.</param>
        /// <param name="options">Block size and retries; null for the library's defaults.</param>
        /// <param name="progress">Told each step, on the flashing thread; may be null.</param>
        /// <param name="cancel">
        /// Ends the flash before its next step (no further block, no stop), with
        /// <see cref="OperationCanceledException"/>; a request under way finishes first.
        /// </param>
        /// <exception cref="DmTevBusException">The flash failed; its <see cref="DmTevBusException.FlashReport"/> says how far it got.</exception>
        public unsafe FlashReport Flash(uint first, ReadOnlySpan<int> words, FlashOptions? options = null,
                                        IProgress<FlashStep>? progress = null, CancellationToken cancel = default)
        {
            cancel.ThrowIfCancellationRequested();
            var native = new NativeMethods.FlashOptionsNative
            {
                Size = (uint)sizeof(NativeMethods.FlashOptionsNative),
                BlockWords = options?.BlockWords ?? 0,
                Retries = options?.Retries ?? 0,
                RetryDelayMs = options is null ? 0 : Milliseconds(options.RetryDelay, nameof(options.RetryDelay), allowZero: true),
            };
            // The observer exists only when someone listens; it lives until the call has returned.
            Observer? observer = null;
            NativeMethods.FlashObserver? callback = null;
            if (progress != null || cancel.CanBeCanceled)
            {
                observer = new Observer(progress, cancel);
                callback = observer.Observe;
                native.Observer = Marshal.GetFunctionPointerForDelegate(callback);
            }
            var report = new NativeMethods.FlashReportNative { Size = (uint)sizeof(NativeMethods.FlashReportNative) };
            int status;
            fixed (int* pointer = words)
                status = NativeMethods.FlashEx(handle, first, (uint)words.Length, pointer, &native, &report);
            GC.KeepAlive(callback);
            var result = new FlashReport(report.Status, report.Attempts, (FlashStage)report.Stage, report.WordsSent,
                                         report.FirstFailure, report.FirstFailureHttpStatus,
                                         (FlashStage)report.FirstFailureStage,
                                         TimeSpan.FromMilliseconds(report.Milliseconds));
            if (observer?.Thrown != null)
                observer.Thrown.Throw();
            if (status == Status.Success)
                return result;
            var error = DmTevBusException.FromStatus(status, HttpStatusOfFailure());
            error.FlashReport = result;
            if (status == Status.Aborted && cancel.IsCancellationRequested)
                throw new OperationCanceledException("the flash was cancelled", error, cancel);
            throw error;
        }

        /// <summary>
        /// <see cref="Flash"/> of an image file read as the tool reads it: 32-bit little-endian words.
        /// </summary>
        /// <exception cref="InvalidDataException">The file is empty or not a whole number of words.</exception>
        public FlashReport FlashImage(uint first, string path, FlashOptions? options = null,
                                      IProgress<FlashStep>? progress = null, CancellationToken cancel = default) =>
            Flash(first, ReadImage(path), options, progress, cancel);

        /// <summary>
        /// <see cref="Get"/> off the caller's thread. <paramref name="cancel"/>
        /// stops a get that has not begun; a request already sent cannot be called back, and runs
        /// to its end within <see cref="Timeout"/>.
        /// </summary>
        public Task<uint> GetAsync(uint first, uint second, bool flag = false, CancellationToken cancel = default) =>
            Task.Run(() => Get(first, second, flag), cancel);

        /// <summary>
        /// <see cref="Set"/> off the caller's thread. <paramref name="cancel"/> stops a set that has
        /// not begun; once sent, the value may reach the target whatever the token says.
        /// </summary>
        public Task SetAsync(uint first, uint second, uint value, bool flag = false, CancellationToken cancel = default) =>
            Task.Run(() => Set(first, second, value, flag), cancel);

        /// <summary><see cref="Flash"/> off the caller's thread; <paramref name="cancel"/> ends it before its next step.</summary>
        public Task<FlashReport> FlashAsync(uint first, ReadOnlyMemory<int> words, FlashOptions? options = null,
                                            IProgress<FlashStep>? progress = null, CancellationToken cancel = default) =>
            Task.Run(() => Flash(first, words.Span, options, progress, cancel), cancel);

        /// <summary><see cref="FlashImage"/> off the caller's thread.</summary>
        public Task<FlashReport> FlashImageAsync(uint first, string path, FlashOptions? options = null,
                                                 IProgress<FlashStep>? progress = null, CancellationToken cancel = default) =>
            Task.Run(() => FlashImage(first, path, options, progress, cancel), cancel);

        /// <summary>Closes the connection, at once or when a call running on it returns.</summary>
        public void Dispose() => handle.Dispose();

        /// <summary>An image file's words: 32-bit little-endian, refused when empty or not a whole number of words.</summary>
        public static int[] ReadImage(string path)
        {
            var bytes = File.ReadAllBytes(path);
            if (bytes.Length == 0)
                throw new InvalidDataException($"{path}: the image is empty");
            if (bytes.Length % sizeof(int) != 0)
                throw new InvalidDataException($"{path}: {bytes.Length} bytes are not a whole number of 32-bit words");
            var words = new int[bytes.Length / sizeof(int)];
            for (var i = 0; i < words.Length; ++i)
                words[i] = BinaryPrimitives.ReadInt32LittleEndian(bytes.AsSpan(i * sizeof(int)));
            return words;
        }

        private void Check(int status)
        {
            if (status != Status.Success)
                throw DmTevBusException.FromStatus(status, HttpStatusOfFailure());
        }

        // A Dispose that came while the failed call ran has closed the handle by now: the failure,
        // not the closed handle, is what the caller must see.
        private int HttpStatusOfFailure()
        {
            try
            {
                return NativeMethods.LastHttpStatus(handle);
            }
            catch (ObjectDisposedException)
            {
                return 0;
            }
        }

        private static uint Milliseconds(TimeSpan limit, string name, bool allowZero = false)
        {
            if (limit == System.Threading.Timeout.InfiniteTimeSpan && !allowZero)
                return 0;
            var ticks = limit.Ticks;
            // Rounded up: a limit below a millisecond must not become "no limit".
            var milliseconds = (ticks + TimeSpan.TicksPerMillisecond - 1) / TimeSpan.TicksPerMillisecond;
            if (ticks < 0 || (ticks == 0 && !allowZero) || milliseconds > uint.MaxValue)
                throw new ArgumentOutOfRangeException(name, limit,
                    $"must be above 0 and at most {uint.MaxValue} ms{(allowZero ? "" : ", or Timeout.InfiniteTimeSpan for no limit")}");
            return (uint)milliseconds;
        }

        // Hands each step to the caller's progress and asks the token whether to go on; an exception
        // from the caller's progress must not cross into the library, so it ends the flash and is
        // thrown once the call has returned.
        private sealed class Observer
        {
            private readonly IProgress<FlashStep>? progress;
            private readonly CancellationToken cancel;

            internal Observer(IProgress<FlashStep>? progress, CancellationToken cancel)
            {
                this.progress = progress;
                this.cancel = cancel;
            }

            internal ExceptionDispatchInfo? Thrown { get; private set; }

            internal unsafe int Observe(IntPtr user, NativeMethods.FlashStepNative* step)
            {
                try
                {
                    progress?.Report(new FlashStep(step->Attempt, (FlashStage)step->Stage, step->WordsSent,
                                                   step->WordsTotal, step->Status, step->HttpStatus));
                }
                catch (Exception e)
                {
                    Thrown = ExceptionDispatchInfo.Capture(e);
                    return 1;
                }
                return cancel.IsCancellationRequested ? 1 : 0;
            }
        }
    }
}
