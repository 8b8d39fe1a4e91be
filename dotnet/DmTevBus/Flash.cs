// What a flash takes and gives back: its options, each step the library reports, and the report
// of the whole flash, as managed copies of the C structs.
using System;

namespace DmTevBus
{
    /// <summary>Where a flash stands or ended.</summary>
    public enum FlashStage : uint
    {
        /// <summary>Before the first request.</summary>
        None = 0,
        /// <summary>Asking whether the target takes firmware.</summary>
        Supports = 1,
        /// <summary>Starting a download.</summary>
        Start = 2,
        /// <summary>Sending blocks.</summary>
        Write = 3,
        /// <summary>Ending the download.</summary>
        Stop = 4,
        /// <summary>The stop succeeded: the target holds the image.</summary>
        Done = 5,
    }

    /// <summary>How a flash sends the image.</summary>
    public sealed class FlashOptions
    {
        /// <summary>Words per block; 0 for the library's 256.</summary>
        public uint BlockWords { get; set; }

        /// <summary>Downloads started again after a failed block or stop.</summary>
        public uint Retries { get; set; }

        /// <summary>The wait before the first retry, doubled before each later one; zero for the library's default.</summary>
        public TimeSpan RetryDelay { get; set; }
    }

    /// <summary>One step of a flash, as the library reports it: as each stage begins, after each block, and when a request fails.</summary>
    public readonly struct FlashStep
    {
        internal FlashStep(uint attempt, FlashStage stage, uint wordsSent, uint wordsTotal, int status, int httpStatus)
        {
            Attempt = attempt;
            Stage = stage;
            WordsSent = wordsSent;
            WordsTotal = wordsTotal;
            Status = status;
            HttpStatus = httpStatus;
        }

        /// <summary>1 for the first download, 2 for the first retry, ...; 0 before any start.</summary>
        public uint Attempt { get; }

        /// <summary>The stage.</summary>
        public FlashStage Stage { get; }

        /// <summary>Words the target has acknowledged in this download.</summary>
        public uint WordsSent { get; }

        /// <summary>Words in the image.</summary>
        public uint WordsTotal { get; }

        /// <summary>0, or the status of the request that just failed.</summary>
        public int Status { get; }

        /// <summary>The HTTP status of the reply just read, 0 if none came.</summary>
        public int HttpStatus { get; }

        /// <inheritdoc/>
        public override string ToString() =>
            $"attempt {Attempt} {Stage} {WordsSent}/{WordsTotal} status {Status} http {HttpStatus}";
    }

    /// <summary>How a flash went.</summary>
    public sealed class FlashReport
    {
        internal FlashReport(int status, uint attempts, FlashStage stage, uint wordsSent, int firstFailure,
                             int firstFailureHttpStatus, FlashStage firstFailureStage, TimeSpan elapsed)
        {
            Status = status;
            Attempts = attempts;
            Stage = stage;
            WordsSent = wordsSent;
            FirstFailure = firstFailure;
            FirstFailureHttpStatus = firstFailureHttpStatus;
            FirstFailureStage = firstFailureStage;
            Elapsed = elapsed;
        }

        /// <summary>What the flash returned: 0 on success.</summary>
        public int Status { get; }

        /// <summary>Downloads started.</summary>
        public uint Attempts { get; }

        /// <summary>Where the flash ended: <see cref="FlashStage.Done"/> on success.</summary>
        public FlashStage Stage { get; }

        /// <summary>Words acknowledged in the last download.</summary>
        public uint WordsSent { get; }

        /// <summary>The status of the first request that failed, 0 if none did.</summary>
        public int FirstFailure { get; }

        /// <summary>The HTTP status of that request's reply, 0 if none came.</summary>
        public int FirstFailureHttpStatus { get; }

        /// <summary>The stage that request belonged to.</summary>
        public FlashStage FirstFailureStage { get; }

        /// <summary>The whole flash.</summary>
        public TimeSpan Elapsed { get; }
    }
}
