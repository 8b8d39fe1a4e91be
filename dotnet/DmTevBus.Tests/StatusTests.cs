// Every status of the library's catalogue, and codes that are not the library's, become the
// exception of their family with the library's own name and sentence.
using System;
using System.Collections.Generic;
using System.Linq;
using Xunit;

namespace DmTevBus.Tests;

public sealed class StatusTests
{
    // The family each status name belongs to. A status added to the catalogue without a family
    // here fails the test below, so that its family is chosen rather than defaulted.
    private static readonly Dictionary<string, Type> Families = new()
    {
        ["create-failed"] = typeof(ConnectionException),
        ["target-error"] = typeof(TargetRefusedException),
        ["invalid-value"] = typeof(InvalidValueException),
        ["transfer-failed"] = typeof(TransferException),
        ["aborted"] = typeof(AbortedException),
        ["connect-failed"] = typeof(ConnectionException),
        ["not-created"] = typeof(ConnectionException),
        ["timed-out"] = typeof(TimedOutException),
        ["target-busy"] = typeof(TargetBusyException),
        ["no-locator"] = typeof(ConnectionException),
        ["no-web-server"] = typeof(ConnectionException),
        ["host-not-found"] = typeof(ConnectionException),
        ["bad-host-text"] = typeof(HostTextException),
        ["ipv6-not-supported"] = typeof(HostTextException),
        ["out-of-memory"] = typeof(DmTevBusException),
        ["firmware-not-supported"] = typeof(FirmwareNotSupportedException),
        ["download-refused"] = typeof(TargetRefusedException),
        ["target-refused"] = typeof(TargetRefusedException),
        ["target-code"] = typeof(TargetRefusedException),
        ["libcurl-or-target-code"] = typeof(TransferException),
    };

    public static IEnumerable<object[]> Failures =>
        Status.All.Where(s => s != Status.Success)
            // A target's own code and a positive code that is libcurl's or the target's.
            .Concat(new[] { -7, -2_000_000_000, 7 })
            .Select(s => new object[] { s });

    [Theory]
    [MemberData(nameof(Failures))]
    public void EveryStatusHasItsFamilyNameAndSentence(int status)
    {
        var error = DmTevBusException.FromStatus(status, httpStatus: 404);
        var name = Status.Name(status);
        Assert.True(Families.ContainsKey(name), $"status {status} ({name}) has no family");
        Assert.Equal(Families[name], error.GetType());
        Assert.Equal(status, error.Status);
        Assert.Equal(name, error.StatusName);
        Assert.Equal(Status.Text(status), error.Message);
        Assert.Equal(404, error.HttpStatus);
        Assert.False(string.IsNullOrWhiteSpace(error.Message));
    }

    [Fact]
    public void SuccessIsNoFailure()
    {
        Assert.Equal(0, Status.Success);
        Assert.Equal("success", Status.Name(Status.Success));
        Assert.Throws<ArgumentOutOfRangeException>(() => DmTevBusException.FromStatus(Status.Success));
    }

    [Fact]
    public void TheConstantsAreTheLibrarysNumbers()
    {
        // Generated from the catalogue the library compiles in: each constant's name is the
        // library's name for its number.
        var constants = typeof(Status).GetFields().Where(f => f.IsLiteral).ToList();
        Assert.Equal(Status.All.Count, constants.Count);
        foreach (var constant in constants)
        {
            var number = (int)constant.GetRawConstantValue()!;
            Assert.Equal(constant.Name, string.Concat(Status.Name(number).Split('-').Select(w => char.ToUpperInvariant(w[0]) + w[1..])));
        }
        Assert.Equal(-52007, Status.TimedOut);
    }
}
