// Opens the target named on the command line, writes and reads a value and flashes an image, as a
// host application that took DmTevBus from its package would. Usage: Consumer HOST IMAGE
using System;
using DmTevBus;

using var target = Target.Open(args[0], TimeSpan.FromSeconds(10));
target.Set(3, 17, 4_000_000_000u, flag: true);
var value = target.Get(3, 17, flag: true);
if (value != 4_000_000_000u)
{
    Console.Error.WriteLine($"read {value} back");
    return 1;
}
var steps = 0;
var report = target.FlashImage(1, args[1], new FlashOptions { BlockWords = 64 },
                               new Progress<FlashStep>(_ => ++steps));
Console.WriteLine($"value {value}; flash {report.Stage} after {report.Attempts} download(s), {report.WordsSent} words");
return report.Stage == FlashStage.Done ? 0 : 1;
