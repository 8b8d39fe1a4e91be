// Open, the time limit, get/set with both flags and the support question against the simulator,
// and the simulator's faults as the exceptions a caller catches.
using System;
using System.Net.Http;
using System.Threading;
using System.Threading.Tasks;
using Xunit;

namespace DmTevBus.Tests;

public sealed class RequestTests : SimulatorTest
{
    public static TheoryData<string?, string?> Limits => new()
    {
        { "00:00:05", "00:00:05" },
        // Timeout.InfiniteTimeSpan, like null, removes the limit.
        { "-00:00:00.001", null },
        { null, null },
    };

    [Theory]
    [MemberData(nameof(Limits))]
    public void TheTimeLimitIsKeptOrRemoved(string? given, string? expected)
    {
        using var target = Target.Open(sim.Host, TimeSpan.FromSeconds(5));
        target.Timeout = given is null ? null : TimeSpan.Parse(given);
        Assert.Equal(expected is null ? null : TimeSpan.Parse(expected), target.Timeout);
        target.Set(1, 1, 42);
        Assert.Equal(42u, target.Get(1, 1));
    }

    [Fact]
    public void OpenTakesTheDefaultLimitOrNone()
    {
        using (var target = Target.Open(sim.Host))
            Assert.Equal(Target.DefaultTimeout, target.Timeout);
        using (var target = Target.Open(sim.Host, Timeout.InfiniteTimeSpan))
            Assert.Null(target.Timeout);
    }

    [Theory]
    [InlineData(0L)]
    [InlineData(-20_000L)]
    [InlineData(50_000L * TimeSpan.TicksPerDay)]
    public void ALimitOutOfRangeIsRefusedBeforeAnythingIsSent(long ticks)
    {
        Assert.Throws<ArgumentOutOfRangeException>(() => Target.Open(sim.Host, TimeSpan.FromTicks(ticks)));
        using var target = Target.Open(sim.Host);
        Assert.Throws<ArgumentOutOfRangeException>(() => target.Timeout = TimeSpan.FromTicks(ticks));
        Assert.Equal(Target.DefaultTimeout, target.Timeout);
    }

    [Theory]
    [InlineData(false, 0u, 4_000_000_000u)]
    [InlineData(true, 4_000_000_000u, 4_000_000_000u)]
    public void SetWritesTheLayersTheFlagNames(bool flag, uint persistent, uint working)
    {
        using var target = Target.Open(sim.Host);
        target.Set(3, 17, 4_000_000_000u, flag);
        var value = sim.Value(3, 17);
        Assert.Equal(persistent, (uint)value["persistent"]!);
        Assert.Equal(working, (uint)value["working"]!);
        Assert.Equal(persistent, target.Get(3, 17, flag: true));
        Assert.Equal(working, target.Get(3, 17, flag: false));
        Assert.Equal(200, target.LastHttpStatus);
    }

    [Theory]
    [InlineData(0u, true)]
    [InlineData(3u, true)]
    [InlineData(4u, false)]
    public void SupportsFirmwareAnswersPerSlot(uint first, bool expected)
    {
        using var target = Target.Open(sim.Host);
        Assert.Equal(expected, target.SupportsFirmware(first));
    }

    public static TheoryData<string, Type, string, int> Faults => new()
    {
        { """{"type":"status","status":503}""", typeof(TargetRefusedException), "target-error", 503 },
        { """{"type":"error","code":-7,"status":200}""", typeof(TargetRefusedException), "target-code", 200 },
        { """{"type":"garbage","body":"not-json"}""", typeof(InvalidValueException), "invalid-value", 200 },
        { """{"type":"close"}""", typeof(TransferException), "transfer-failed", 0 },
    };

    [Theory]
    [MemberData(nameof(Faults))]
    public void AFaultBecomesTheExceptionOfItsFamily(string behaviour, Type expected, string name, int httpStatus)
    {
        sim.Call(HttpMethod.Post, "faults", $$"""{"match":{"kind":"configuration-read"},"behaviour":{{behaviour}}}""");
        using var target = Target.Open(sim.Host);
        var error = Assert.Throws(expected, () => target.Get(3, 17));
        var failure = Assert.IsAssignableFrom<DmTevBusException>(error);
        Assert.Equal(name, failure.StatusName);
        Assert.Equal(httpStatus, failure.HttpStatus);
        Assert.Equal(httpStatus, target.LastHttpStatus);
        // The target stays usable after a failed request.
        target.Set(3, 17, 5);
    }

    [Fact]
    public void ATargetCodeIsTheStatus()
    {
        sim.AddFault("configuration-write", new { type = "error", code = -7, status = 200 });
        using var target = Target.Open(sim.Host);
        var error = Assert.Throws<TargetRefusedException>(() => target.Set(3, 17, 1));
        Assert.Equal(-7, error.Status);
        Assert.Equal(Status.Text(-7), error.Message);
    }

    [Fact]
    public void TheHoldOfOneTargetTimesOutWhileASecondAnswers()
    {
        sim.AddFault("configuration-read", new { type = "hold", ms = 5000 }, first: 3);
        using var held = Target.Open(sim.Host, TimeSpan.FromMilliseconds(500));
        using var other = Target.Open(sim.Host, TimeSpan.FromSeconds(5));
        var waiting = Task.Run(() => held.Get(3, 17));
        for (uint i = 0; i < 5; ++i)
            other.Set(4, i, i);
        Assert.Equal(4u, other.Get(4, 4));
        var error = Assert.ThrowsAny<DmTevBusException>(() => waiting.GetAwaiter().GetResult());
        Assert.IsType<TimedOutException>(error);
        Assert.Equal(Status.TimedOut, error.Status);
        Assert.Equal("timed-out", error.StatusName);
    }

    [Fact]
    public async Task TheAsyncFormsOpenGetAndSet()
    {
        using var target = await Target.OpenAsync(sim.Host, TimeSpan.FromSeconds(5));
        await target.SetAsync(7, 8, 99, flag: true);
        Assert.Equal(99u, await target.GetAsync(7, 8, flag: true));
    }

    [Fact]
    public async Task ACancelledGetOrSetSendsNothing()
    {
        using var target = Target.Open(sim.Host);
        using var cancelled = new CancellationTokenSource();
        cancelled.Cancel();
        await Assert.ThrowsAnyAsync<OperationCanceledException>(() => target.SetAsync(7, 8, 99, cancel: cancelled.Token));
        await Assert.ThrowsAnyAsync<OperationCanceledException>(() => target.GetAsync(7, 8, cancel: cancelled.Token));
        Assert.Equal(0u, (uint)sim.Value(7, 8)["working"]!);
        Assert.Equal(0, target.LastHttpStatus);
    }
}
