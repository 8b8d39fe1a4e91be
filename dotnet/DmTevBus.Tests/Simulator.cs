// dmtevbus-target as a child process for the tests: started on a free 127.0.23.N with a temporary
// firmware folder, found through its ready file, driven through its control API, ended by its id.
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Net.Http;
using System.Reflection;
using System.Text;
using System.Text.Json;
using System.Text.Json.Nodes;
using System.Threading;

namespace DmTevBus.Tests;

public sealed class Simulator : IDisposable
{
    // Exit code of a simulator whose address is taken.
    private const int AddressTaken = 3;
    private static int next = Environment.ProcessId % 254;

    private readonly Process process;
    private readonly string scratch;
    private readonly HttpClient control;

    public Simulator(int slots = 4)
    {
        scratch = Directory.CreateTempSubdirectory("dmtevbus-dotnet-").FullName;
        FirmwareDir = Path.Combine(scratch, "firmware");
        Directory.CreateDirectory(FirmwareDir);
        var ready = Path.Combine(scratch, "ready.json");
        for (var tried = 0; ; ++tried)
        {
            var address = $"127.0.23.{1 + Interlocked.Increment(ref next) % 254}";
            File.Delete(ready);
            var start = new ProcessStartInfo(Program)
            {
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            };
            foreach (var argument in new[] { "--address", address, "--port", "0", "--control-port", "0",
                                             "--slots", slots.ToString(), "--firmware-dir", FirmwareDir,
                                             "--ready-file", ready })
                start.ArgumentList.Add(argument);
            var started = Process.Start(start)!;
            started.OutputDataReceived += (_, _) => { };
            started.ErrorDataReceived += (_, _) => { };
            started.BeginOutputReadLine();
            started.BeginErrorReadLine();
            var deadline = DateTime.UtcNow.AddSeconds(30);
            while (!File.Exists(ready) && !started.HasExited && DateTime.UtcNow < deadline)
                Thread.Sleep(10);
            if (File.Exists(ready))
            {
                process = started;
                break;
            }
            if (!started.HasExited)
                started.Kill();
            started.WaitForExit();
            if (started.ExitCode != AddressTaken || tried > 254)
                throw new InvalidOperationException($"{Program} on {address} did not start (exit code {started.ExitCode})");
        }
        var readyFile = JsonNode.Parse(File.ReadAllText(ready))!;
        Host = (string)readyFile["address"]!;
        WebPort = (int)readyFile["web_port"]!;
        control = new HttpClient { BaseAddress = new Uri($"http://{Host}:{(int)readyFile["control_port"]!}/api/") };
    }

    public static string BuildDir =>
        typeof(Simulator).Assembly.GetCustomAttributes<AssemblyMetadataAttribute>()
            .First(a => a.Key == "DmTevBusBuildDir").Value!;

    public static string Program =>
        Environment.GetEnvironmentVariable("DMTEVBUS_TARGET") is { Length: > 0 } given
            ? given
            : Path.Combine(BuildDir, "tools", "simulator", "dmtevbus-target");

    public string Host { get; }
    public int WebPort { get; }
    public string FirmwareDir { get; }

    public byte[] Image(uint first) => File.ReadAllBytes(Path.Combine(FirmwareDir, $"slot-{first}.bin"));

    public JsonNode Call(HttpMethod method, string path, string? body = null)
    {
        using var request = new HttpRequestMessage(method, path);
        if (body != null)
            request.Content = new StringContent(body, Encoding.UTF8, "application/json");
        using var reply = control.Send(request);
        var text = reply.Content.ReadAsStringAsync().Result;
        if (!reply.IsSuccessStatusCode)
            throw new InvalidOperationException($"{method} {path}: {(int)reply.StatusCode} {text}");
        return text.Length == 0 ? new JsonObject() : JsonNode.Parse(text)!;
    }

    public void AddFault(string kind, object behaviour, object? trigger = null, uint? first = null)
    {
        var match = new JsonObject { ["kind"] = kind };
        if (first != null)
            match["first"] = first.Value;
        var fault = new JsonObject
        {
            ["match"] = match,
            ["behaviour"] = JsonSerializer.SerializeToNode(behaviour),
        };
        if (trigger != null)
            fault["trigger"] = JsonSerializer.SerializeToNode(trigger);
        Call(HttpMethod.Post, "faults", fault.ToJsonString());
    }

    public JsonNode Value(uint first, uint second) => Call(HttpMethod.Get, $"values/{first}/{second}");

    public JsonNode Slot(uint first) => Call(HttpMethod.Get, $"slots/{first}");

    public void Dispose()
    {
        control.Dispose();
        if (!process.HasExited)
        {
            process.Kill();
            process.WaitForExit();
        }
        process.Dispose();
        Directory.Delete(scratch, recursive: true);
    }
}

// A test class whose tests each get a simulator of their own.
public abstract class SimulatorTest : IDisposable
{
    protected readonly Simulator sim = new();

    public void Dispose() => sim.Dispose();
}
