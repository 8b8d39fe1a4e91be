// The handle's life: bad host texts refused before anything is sent, a disposed target, a target
// disposed while a call on it runs, a busy target, and a forgotten Dispose closed by the finalizer.
using System;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Runtime.CompilerServices;
using Xunit;

namespace DmTevBus.Tests;

public sealed class LifetimeTests : SimulatorTest
{
    [Theory]
    [InlineData("300.1.1.1", "bad-host-text")]
    [InlineData("127.0.23.01", "bad-host-text")]
    [InlineData(" 127.0.0.1", "bad-host-text")]
    [InlineData("127.0.0.1\0evil.example", "bad-host-text")]
    [InlineData("::1", "ipv6-not-supported")]
    public void ABadHostTextIsRefused(string host, string name)
    {
        var error = Assert.Throws<HostTextException>(() => Target.Open(host, TimeSpan.FromSeconds(5)));
        Assert.Equal(name, error.StatusName);
    }

    [Fact]
    public void ANullHostIsRefused() => Assert.Throws<ArgumentNullException>(() => Target.Open(null!));

    [Fact]
    public void ADisposedTargetRefusesEveryCall()
    {
        var target = Target.Open(sim.Host);
        target.Dispose();
        target.Dispose();
        Assert.Throws<ObjectDisposedException>(() => target.Get(1, 1));
        Assert.Throws<ObjectDisposedException>(() => target.Set(1, 1, 1));
        Assert.Throws<ObjectDisposedException>(() => target.SupportsFirmware(0));
        Assert.Throws<ObjectDisposedException>(() => target.Flash(0, new[] { 1, 2 }));
        Assert.Throws<ObjectDisposedException>(() => target.Timeout = null);
        Assert.Throws<ObjectDisposedException>(() => target.LastHttpStatus);
    }

    [Fact]
    public void ACallOnABusyTargetSendsNothing()
    {
        using var target = Target.Open(sim.Host);
        DmTevBusException? seen = null;
        // The observer runs inside the flash: the handle is in use then, deterministically.
        var progress = new Observer(step =>
        {
            if (step.Stage == FlashStage.Write && seen is null)
                seen = Record(() => target.Set(9, 9, 9));
        });
        target.Flash(1, new[] { 1, 2, 3, 4 }, new FlashOptions { BlockWords = 2 }, progress);
        Assert.IsType<TargetBusyException>(seen);
        Assert.Equal(0u, (uint)sim.Value(9, 9)["working"]!);
        Assert.Equal(16, sim.Image(1).Length);
    }

    [Theory]
    [InlineData(false)]
    [InlineData(true)]
    public void DisposeWhileACallRunsClosesOnceItReturns(bool stopFails)
    {
        if (stopFails)
            sim.AddFault("stop", new { type = "status", status = 500 });
        var target = Target.Open(sim.Host);
        var progress = new Observer(step =>
        {
            if (step.Stage == FlashStage.Start)
                target.Dispose();
        });
        var words = new[] { 5, 6, 7, 8, 9, 10 };
        var options = new FlashOptions { BlockWords = 2 };
        if (stopFails)
        {
            // The flash's own failure, not the handle closed meanwhile.
            var error = Assert.Throws<TargetRefusedException>(() => target.Flash(2, words, options, progress));
            Assert.Equal(FlashStage.Stop, error.FlashReport!.Stage);
        }
        else
        {
            Assert.Equal(FlashStage.Done, target.Flash(2, words, options, progress).Stage);
            Assert.Equal(24, sim.Image(2).Length);
        }
        Assert.Throws<ObjectDisposedException>(() => target.Get(1, 1));
    }

    [Fact]
    public void AForgottenDisposeGivesTheConnectionBack()
    {
        OpenAndForget(sim.Host);
        Assert.Equal(1, EstablishedTo(sim.Host, sim.WebPort));
        for (var i = 0; i < 50 && EstablishedTo(sim.Host, sim.WebPort) > 0; ++i)
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            System.Threading.Thread.Sleep(20);
        }
        Assert.Equal(0, EstablishedTo(sim.Host, sim.WebPort));
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    private static void OpenAndForget(string host)
    {
        var target = Target.Open(host);
        Assert.Equal(0u, target.Get(1, 1));
    }

    // Connections of this machine to the simulator's web server, from the kernel's table
    // (rem_address is the hexadecimal IPv4 address, little-endian on x86, and port; 01 is
    // ESTABLISHED). The simulator's own side has the port as its local one, so it is not counted.
    private static int EstablishedTo(string host, int port)
    {
        var bytes = host.Split('.').Select(byte.Parse).Reverse().ToArray();
        var remote = string.Concat(bytes.Select(b => b.ToString("X2", CultureInfo.InvariantCulture))) + ":" +
                     port.ToString("X4", CultureInfo.InvariantCulture);
        return File.ReadLines("/proc/net/tcp").Skip(1)
            .Select(line => line.Split(' ', StringSplitOptions.RemoveEmptyEntries))
            .Count(fields => fields[2] == remote && fields[3] == "01");
    }

    private static DmTevBusException? Record(Action call)
    {
        try
        {
            call();
            return null;
        }
        catch (DmTevBusException e)
        {
            return e;
        }
    }
}

// An IProgress that runs on the reporting thread, unlike Progress<T>, which posts.
internal sealed class Observer(Action<FlashStep> report) : IProgress<FlashStep>
{
    public void Report(FlashStep value) => report(value);
}
