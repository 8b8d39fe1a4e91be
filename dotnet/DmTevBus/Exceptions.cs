// Failures of the library as exceptions: one base class with the status, its name, the HTTP status
// and the library's sentence, and one subclass for each family of causes a caller catches.
using System;

namespace DmTevBus
{
    /// <summary>
    /// A call into the library failed. <see cref="Exception.Message"/> is the library's sentence
    /// for <see cref="Status"/>.
    /// </summary>
    public class DmTevBusException : Exception
    {
        /// <summary>Makes the exception for a status other than 0.</summary>
        public DmTevBusException(int status, int httpStatus = 0)
            : base(DmTevBus.Status.Text(status))
        {
            Status = status;
            StatusName = DmTevBus.Status.Name(status);
            HttpStatus = httpStatus;
        }

        /// <summary>The library's status (see <see cref="DmTevBus.Status"/>).</summary>
        public int Status { get; }

        /// <summary>The library's short name for it, e.g. <c>"timed-out"</c>.</summary>
        public string StatusName { get; }

        /// <summary>The HTTP status of the target's last reply, 0 when none came.</summary>
        public int HttpStatus { get; }

        /// <summary>From a flash: how far it got. Null for every other call.</summary>
        public FlashReport? FlashReport { get; internal set; }

        /// <summary>
        /// The exception of the family a status belongs to, by the library's name for it; a status
        /// the binding does not know gets the base class.
        /// </summary>
        public static DmTevBusException FromStatus(int status, int httpStatus = 0)
        {
            if (status == DmTevBus.Status.Success)
                throw new ArgumentOutOfRangeException(nameof(status), "status 0 is success, not a failure");
            switch (DmTevBus.Status.Name(status))
            {
                case "timed-out":
                    return new TimedOutException(status, httpStatus);
                case "target-busy":
                    return new TargetBusyException(status, httpStatus);
                case "target-code":
                case "target-error":
                case "target-refused":
                case "download-refused":
                    return new TargetRefusedException(status, httpStatus);
                case "firmware-not-supported":
                    return new FirmwareNotSupportedException(status, httpStatus);
                case "bad-host-text":
                case "ipv6-not-supported":
                    return new HostTextException(status, httpStatus);
                case "create-failed":
                case "connect-failed":
                case "no-locator":
                case "no-web-server":
                case "host-not-found":
                case "not-created":
                    return new ConnectionException(status, httpStatus);
                case "transfer-failed":
                case "libcurl-or-target-code":
                    return new TransferException(status, httpStatus);
                case "invalid-value":
                    return new InvalidValueException(status, httpStatus);
                case "aborted":
                    return new AbortedException(status, httpStatus);
                default:
                    return new DmTevBusException(status, httpStatus);
            }
        }
    }

    /// <summary>The target did not finish the request within the target's time limit.</summary>
    public class TimedOutException : DmTevBusException
    {
        /// <inheritdoc cref="DmTevBusException(int, int)"/>
        public TimedOutException(int status, int httpStatus = 0) : base(status, httpStatus) { }
    }

    /// <summary>Another call on the same target was still running; nothing was sent.</summary>
    public class TargetBusyException : DmTevBusException
    {
        /// <inheritdoc cref="DmTevBusException(int, int)"/>
        public TargetBusyException(int status, int httpStatus = 0) : base(status, httpStatus) { }
    }

    /// <summary>
    /// The target refused the request: with its own error code (then <see cref="DmTevBusException.Status"/>
    /// is that code), with an HTTP status of 300 or more (<see cref="DmTevBusException.HttpStatus"/>),
    /// with an error document without a usable code, or by answering false to a download's start or stop.
    /// </summary>
    public class TargetRefusedException : DmTevBusException
    {
        /// <inheritdoc cref="DmTevBusException(int, int)"/>
        public TargetRefusedException(int status, int httpStatus = 0) : base(status, httpStatus) { }
    }

    /// <summary>The target takes no firmware at the address asked for; nothing was sent.</summary>
    public class FirmwareNotSupportedException : DmTevBusException
    {
        /// <inheritdoc cref="DmTevBusException(int, int)"/>
        public FirmwareNotSupportedException(int status, int httpStatus = 0) : base(status, httpStatus) { }
    }

    /// <summary>The host text is neither a host name nor a plain dotted IPv4 address.</summary>
    public class HostTextException : DmTevBusException
    {
        /// <inheritdoc cref="DmTevBusException(int, int)"/>
        public HostTextException(int status, int httpStatus = 0) : base(status, httpStatus) { }
    }

    /// <summary>
    /// The target could not be reached: the name did not resolve, no service locator answered or it
    /// named no web server, the web server refused the connection, or no connection was open.
    /// </summary>
    public class ConnectionException : DmTevBusException
    {
        /// <inheritdoc cref="DmTevBusException(int, int)"/>
        public ConnectionException(int status, int httpStatus = 0) : base(status, httpStatus) { }
    }

    /// <summary>
    /// The transfer failed once the connection was open (the connection closed early, the reply was
    /// too long); a written value or a firmware block may still have reached the target.
    /// </summary>
    public class TransferException : DmTevBusException
    {
        /// <inheritdoc cref="DmTevBusException(int, int)"/>
        public TransferException(int status, int httpStatus = 0) : base(status, httpStatus) { }
    }

    /// <summary>A request body could not be built, or the reply was not the value the request expects.</summary>
    public class InvalidValueException : DmTevBusException
    {
        /// <inheritdoc cref="DmTevBusException(int, int)"/>
        public InvalidValueException(int status, int httpStatus = 0) : base(status, httpStatus) { }
    }

    /// <summary>The transfer was aborted before it ended, e.g. a flash cancelled by its caller.</summary>
    public class AbortedException : DmTevBusException
    {
        /// <inheritdoc cref="DmTevBusException(int, int)"/>
        public AbortedException(int status, int httpStatus = 0) : base(status, httpStatus) { }
    }
}
