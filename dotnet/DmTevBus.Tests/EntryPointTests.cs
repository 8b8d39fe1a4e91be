// Every P/Invoke entry point of the binding against the export tables of the libraries it loads:
// the Linux library here, and the two Windows DLLs of the package (machine types included) when
// scripts/package names it, so that a misspelt name cannot ship.
using System;
using System.Collections.Generic;
using System.IO;
using System.IO.Compression;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using Xunit;

namespace DmTevBus.Tests;

public sealed class EntryPointTests
{
    public static IReadOnlyList<string> EntryPoints =>
        typeof(Target).Assembly.GetType("DmTevBus.NativeMethods", throwOnError: true)!
            .GetMethods(BindingFlags.Static | BindingFlags.NonPublic)
            .Select(m => m.GetCustomAttribute<DllImportAttribute>())
            .Where(a => a != null)
            .Select(a => a!.EntryPoint!)
            .ToList();

    [Fact]
    public void TheLinuxLibraryExportsEveryEntryPoint()
    {
        Assert.True(EntryPoints.Count >= 10);
        var library = NativeLibrary.Load(Path.Combine(AppContext.BaseDirectory, "libdmTEVBus.so"));
        try
        {
            var missing = EntryPoints.Where(name => !NativeLibrary.TryGetExport(library, name, out _)).ToList();
            Assert.Equal(new List<string>(), missing);
        }
        finally
        {
            NativeLibrary.Free(library);
        }
    }

    // The package made by scripts/package, given by DMTEVBUS_NUPKG; the kit's DLLs it must hold by
    // DMTEVBUS_WINDOWS_DLL_X86 and DMTEVBUS_WINDOWS_DLL_X64.
    [Trait("Category", "Package")]
    [Theory]
    [InlineData("runtimes/win-x86/native/dmTEVBus.dll", (ushort)0x014c, "DMTEVBUS_WINDOWS_DLL_X86")]
    [InlineData("runtimes/win-x64/native/dmTEVBus.dll", (ushort)0x8664, "DMTEVBUS_WINDOWS_DLL_X64")]
    public void ThePackagedDllIsTheKitsAndExportsEveryEntryPoint(string entry, ushort machine, string kitVariable)
    {
        var package = Environment.GetEnvironmentVariable("DMTEVBUS_NUPKG");
        Assert.False(string.IsNullOrEmpty(package), "DMTEVBUS_NUPKG names no package");
        using var zip = ZipFile.OpenRead(package!);
        var dll = Read(zip.GetEntry(entry) ?? throw new FileNotFoundException(entry));
        var kit = Environment.GetEnvironmentVariable(kitVariable);
        Assert.False(string.IsNullOrEmpty(kit), $"{kitVariable} names no DLL");
        Assert.Equal(File.ReadAllBytes(kit!), dll);
        var image = PortableExecutable.Parse(dll);
        Assert.Equal(machine, image.Machine);
        Assert.Empty(EntryPoints.Except(image.Exports));
    }

    private static byte[] Read(ZipArchiveEntry entry)
    {
        using var stream = entry.Open();
        using var copy = new MemoryStream();
        stream.CopyTo(copy);
        return copy.ToArray();
    }
}

// Just enough of the PE format for a DLL's machine type and the names in its export table.
internal sealed record PortableExecutable(ushort Machine, IReadOnlyList<string> Exports)
{
    public static PortableExecutable Parse(byte[] file)
    {
        var pe = (int)U32(file, 0x3c);
        if (U32(file, pe) != 0x00004550)
            throw new InvalidDataException("no PE signature");
        var machine = U16(file, pe + 4);
        var sections = U16(file, pe + 6);
        var optionalSize = U16(file, pe + 20);
        var optional = pe + 24;
        // The data directories follow the 32-bit (0x10b) or 64-bit (0x20b) optional header.
        var directories = optional + (U16(file, optional) == 0x20b ? 112 : 96);
        var exportRva = U32(file, directories);
        var table = optional + optionalSize;
        int Offset(uint rva)
        {
            for (var i = 0; i < sections; ++i)
            {
                var section = table + i * 40;
                var virtualAddress = U32(file, section + 12);
                var size = Math.Max(U32(file, section + 8), U32(file, section + 16));
                if (rva >= virtualAddress && rva < virtualAddress + size)
                    return (int)(rva - virtualAddress + U32(file, section + 20));
            }
            throw new InvalidDataException($"RVA {rva:x} is in no section");
        }
        var names = new List<string>();
        if (exportRva != 0)
        {
            var directory = Offset(exportRva);
            var count = U32(file, directory + 24);
            var nameTable = Offset(U32(file, directory + 32));
            for (var i = 0; i < count; ++i)
            {
                var start = Offset(U32(file, nameTable + i * 4));
                var end = Array.IndexOf(file, (byte)0, start);
                names.Add(System.Text.Encoding.ASCII.GetString(file, start, end - start));
            }
        }
        return new PortableExecutable(machine, names);
    }

    private static ushort U16(byte[] file, int at) => BitConverter.ToUInt16(file, at);

    private static uint U32(byte[] file, int at) => BitConverter.ToUInt32(file, at);
}
