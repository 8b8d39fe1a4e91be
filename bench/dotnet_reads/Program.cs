// Configuration reads through the .NET binding against the same reads from C, on one target handle
// to the server that bench/run started, in one process.
//
// Two sides, called alternately (the order swaps every iteration) after one untimed call each:
// - binding: Target.Get(3, 17, true), timed in C#;
// - C:       the same call made and timed in C (bench/c_read_module.cpp) on the Target's own handle.
// Rates come from the mean call, the ratio from the median calls (other load lands in bursts, which
// move a mean but hardly a median); each figure is the median over the repetitions. The managed
// heap's growth over the loop tells whether a read allocates.
//
// Usage: DotnetReads HOST C_MODULE [--smoke] [--out FILE], with DMTEVBUS_LIBRARY naming the library
// the C module links to. Exits 1 when the binding reads at less than 0.90 of C's rate (not with --smoke).
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text.Json;
using DmTevBus;

const uint ServedValue = 42;
const double TargetRatio = 0.90;

var smoke = args.Contains("--smoke");
var outIndex = Array.IndexOf(args, "--out");
var output = outIndex >= 0 ? args[outIndex + 1] : null;
var positional = args.Where((a, i) => !a.StartsWith("--") && (outIndex < 0 || i != outIndex + 1)).ToArray();
var (host, modulePath) = (positional[0], positional[1]);
var (iterations, repetitions) = smoke ? (200, 1) : (10000, 5);

// The binding and the C module must share one copy of the library: the binding loads the one the
// module links to (bench code only; the binding itself leaves the search to .NET).
var library = Environment.GetEnvironmentVariable("DMTEVBUS_LIBRARY")
              ?? throw new InvalidOperationException("DMTEVBUS_LIBRARY names no library");
NativeLibrary.SetDllImportResolver(typeof(Target).Assembly,
    (name, _, _) => name == "dmTEVBus" ? NativeLibrary.Load(library) : IntPtr.Zero);

using var target = Target.Open(host);
var module = NativeLibrary.Load(modulePath);
var timedRead = NativeLibrary.GetExport(module, "benchTimedRead");
var handle = ((SafeHandle)typeof(Target).GetField("handle", BindingFlags.NonPublic | BindingFlags.Instance)!
    .GetValue(target)!).DangerousGetHandle();

unsafe (long, uint) InC()
{
    var call = (delegate* unmanaged<IntPtr, uint, uint, byte, uint*, long*, int>)timedRead;
    uint value;
    long nanoseconds;
    var status = call(handle, 3, 17, 1, &value, &nanoseconds);
    return (nanoseconds, status == 0 ? value : 0);
}

(long, uint) Binding()
{
    var start = Stopwatch.GetTimestamp();
    var value = target.Get(3, 17, true);
    var ticks = Stopwatch.GetTimestamp() - start;
    return ((long)(ticks * (1e9 / Stopwatch.Frequency)), value);
}

var sides = new (string Name, Func<(long, uint)> Call)[] { ("binding", Binding), ("c", InC) };
var runs = new List<Dictionary<string, double>>();
for (var r = 0; r < repetitions; ++r)
{
    var calls = sides.ToDictionary(s => s.Name, _ => new List<long>(iterations));
    foreach (var side in sides)
        if (side.Call().Item2 != ServedValue)
            throw new InvalidOperationException($"the {side.Name} side did not read {ServedValue}");
    var allocatedBefore = GC.GetAllocatedBytesForCurrentThread();
    for (var i = 0; i < iterations; ++i)
        for (var k = 0; k < sides.Length; ++k)
        {
            var side = sides[(i + k) % sides.Length];
            var (nanoseconds, value) = side.Call();
            if (value != ServedValue)
                throw new InvalidOperationException($"the {side.Name} side failed");
            calls[side.Name].Add(nanoseconds);
        }
    // Both sides' calls and the loop's own work: what a read allocates on the managed heap.
    var allocated = GC.GetAllocatedBytesForCurrentThread() - allocatedBefore;
    var run = new Dictionary<string, double> { ["allocated_bytes_per_iteration"] = (double)allocated / iterations };
    foreach (var (name, times) in calls)
    {
        run[name + "_per_s"] = 1e9 * times.Count / times.Sum();
        run[name + "_median_us"] = Median(times.Select(t => (double)t)) / 1000;
    }
    run["binding_ratio"] = run["c_median_us"] / run["binding_median_us"];
    runs.Add(run);
}
var summary = runs[0].Keys.ToDictionary(k => k, k => Median(runs.Select(run => run[k])));
if (output != null)
    File.WriteAllText(output, JsonSerializer.Serialize(new { runs, summary, iterations, repetitions }));

Console.WriteLine();
Console.WriteLine($"Configuration reads from .NET ({iterations} per side, median of {repetitions} runs):");
Console.WriteLine();
Console.WriteLine("| Side | Requests/s | Median call (µs) | C / side (median calls) |");
Console.WriteLine("|---|---:|---:|---:|");
Console.WriteLine($"| Target.Get | {summary["binding_per_s"]:F0} | {summary["binding_median_us"]:F1} | {summary["binding_ratio"]:F3} |");
Console.WriteLine($"| C | {summary["c_per_s"]:F0} | {summary["c_median_us"]:F1} | 1 |");
Console.WriteLine($"Managed heap allocated per iteration (one read on each side): {summary["allocated_bytes_per_iteration"]:F1} bytes");
Console.WriteLine();
if (smoke)
    return 0;
var met = summary["binding_ratio"] >= TargetRatio;
Console.WriteLine("| Target | Measured | Met |");
Console.WriteLine("|---|---:|---|");
Console.WriteLine($"| binding read >= {TargetRatio:F2} of C | {summary["binding_ratio"]:F3} | {(met ? "yes" : "NO")} |");
Console.WriteLine();
if (!met)
{
    Console.Error.WriteLine($"bench/run: target missed: binding read >= {TargetRatio:F2} of C");
    return 1;
}
return 0;

static double Median(IEnumerable<double> values)
{
    var sorted = values.OrderBy(v => v).ToArray();
    var middle = sorted.Length / 2;
    return sorted.Length % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}
