// The flash through the library's whole download: progress, retries after a failed block, the
// image the simulator stored, cancelling, a failure's report, and image files.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using Xunit;

namespace DmTevBus.Tests;

public sealed class FlashTests : SimulatorTest
{
    private static int[] Words(int count) => Enumerable.Range(0, count).Select(i => unchecked(i * 0x01000193 - 5)).ToArray();

    private static byte[] Bytes(int[] words) => words.SelectMany(BitConverter.GetBytes).ToArray();

    [Fact]
    public void AFailedBlockIsRetriedAndTheImageArrivesWhole()
    {
        sim.AddFault("write", new { type = "status", status = 503 }, new { type = "next", count = 1 });
        var words = Words(1000);
        var steps = new List<FlashStep>();
        using var target = Target.Open(sim.Host);
        var report = target.Flash(2, words, new FlashOptions { BlockWords = 300, Retries = 2, RetryDelay = TimeSpan.FromMilliseconds(1) },
                                  new Observer(steps.Add));
        Assert.Equal(Bytes(words), sim.Image(2));
        Assert.Equal((0, 2u, FlashStage.Done, 1000u), (report.Status, report.Attempts, report.Stage, report.WordsSent));
        Assert.Equal((Status.TargetError, 503, FlashStage.Write),
                     (report.FirstFailure, report.FirstFailureHttpStatus, report.FirstFailureStage));
        var failed = Assert.Single(steps, s => s.Status != 0);
        Assert.Equal((1u, FlashStage.Write, 503), (failed.Attempt, failed.Stage, failed.HttpStatus));
        // The second download's blocks, in order, up to the whole image.
        var sent = steps.Where(s => s.Attempt == 2 && s.Stage == FlashStage.Write && s.Status == 0).Select(s => s.WordsSent).Distinct();
        Assert.Equal(new uint[] { 0, 300, 600, 900, 1000 }, sent);
        Assert.Contains(steps, s => s.Stage == FlashStage.Done && s.WordsSent == 1000 && s.WordsTotal == 1000);
    }

    [Fact]
    public void AFailureThrowsWithItsReport()
    {
        sim.AddFault("stop", new { type = "status", status = 500 });
        using var target = Target.Open(sim.Host);
        var error = Assert.Throws<TargetRefusedException>(() => target.Flash(1, Words(10), new FlashOptions { Retries = 1, RetryDelay = TimeSpan.FromMilliseconds(1) }));
        Assert.Equal(500, error.HttpStatus);
        var report = error.FlashReport!;
        Assert.Equal((Status.TargetError, 2u, FlashStage.Stop), (report.Status, report.Attempts, report.Stage));
        Assert.Throws<FirmwareNotSupportedException>(() => target.Flash(40, Words(4)));
    }

    [Fact]
    public async Task CancellingEndsTheFlashBeforeItsNextBlock()
    {
        using var target = Target.Open(sim.Host);
        using var cancel = new CancellationTokenSource();
        var blocks = 0;
        var progress = new Observer(step =>
        {
            if (step.Stage == FlashStage.Write && ++blocks == 2)
                cancel.Cancel();
        });
        var error = await Assert.ThrowsAsync<OperationCanceledException>(
            () => target.FlashAsync(3, Words(100), new FlashOptions { BlockWords = 10 }, progress, cancel.Token));
        Assert.Equal(cancel.Token, error.CancellationToken);
        var aborted = Assert.IsType<AbortedException>(error.InnerException);
        Assert.Equal((FlashStage.Write, 10u), (aborted.FlashReport!.Stage, aborted.FlashReport.WordsSent));
        Assert.Equal("receiving", (string)sim.Slot(3)["state"]!);
        // The target goes on serving.
        var report = await target.FlashAsync(3, Words(20));
        Assert.Equal(FlashStage.Done, report.Stage);
    }

    [Fact]
    public void AnExceptionFromProgressEndsTheFlashAndReachesTheCaller()
    {
        using var target = Target.Open(sim.Host);
        var progress = new Observer(step => throw new InvalidOperationException("from progress"));
        var error = Assert.Throws<InvalidOperationException>(() => target.Flash(1, Words(8), progress: progress));
        Assert.Equal("from progress", error.Message);
        Assert.NotEqual("stored", (string)sim.Slot(1)["state"]!);
    }

    [Theory]
    [InlineData(0, "empty")]
    [InlineData(7, "not a whole number")]
    public void AnImageFileThatIsNoWholeWordsIsRefused(int length, string reason)
    {
        var path = Path.Combine(sim.FirmwareDir, "bad.bin");
        File.WriteAllBytes(path, new byte[length]);
        using var target = Target.Open(sim.Host);
        var error = Assert.Throws<InvalidDataException>(() => target.FlashImage(1, path));
        Assert.Contains(reason, error.Message);
        Assert.Equal("idle", (string)sim.Slot(1)["state"]!);
    }

    [Fact]
    public async Task AnImageFileIsSentAsLittleEndianWords()
    {
        var path = Path.Combine(sim.FirmwareDir, "image.bin");
        var bytes = Enumerable.Range(0, 4096).Select(i => (byte)(i * 7)).ToArray();
        File.WriteAllBytes(path, bytes);
        using var target = Target.Open(sim.Host);
        Assert.Equal(FlashStage.Done, target.FlashImage(0, path).Stage);
        Assert.Equal(bytes, sim.Image(0));
        Assert.Equal(FlashStage.Done, (await target.FlashImageAsync(3, path)).Stage);
        Assert.Equal(bytes, sim.Image(3));
    }

    [Fact]
    public void TheManualDownloadSendsBlocksAsGiven()
    {
        var words = Words(9);
        using var target = Target.Open(sim.Host);
        target.StartDownload(1);
        target.WriteBlock(1, words.AsSpan(0, 5));
        target.WriteBlock(1, ReadOnlySpan<int>.Empty);
        target.WriteBlock(1, words.AsSpan(5));
        target.StopDownload(1);
        Assert.Equal(Bytes(words), sim.Image(1));
    }
}
