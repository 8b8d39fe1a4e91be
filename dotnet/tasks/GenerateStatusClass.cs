// Writes the Status class's constants from the library's status catalogue at build time, so that
// the binding's numbers and names are the native library's and are never typed in twice.
using System;
using System.IO;
using System.Text;
using System.Text.RegularExpressions;
using Microsoft.Build.Framework;
using Microsoft.Build.Utilities;

public class GenerateStatusClass : Task
{
    [Required] public string Catalogue { get; set; } = "";
    [Required] public string Output { get; set; } = "";

    // Each status of the catalogue is an object that opens with its number and its name; the
    // catalogue's other entries (the target's own codes) carry no number.
    private static readonly Regex Entry = new Regex(
        "\\{\\s*\"status\"\\s*:\\s*(-?[0-9]+)\\s*,\\s*\"name\"\\s*:\\s*\"([a-z0-9-]+)\"");

    public override bool Execute()
    {
        var text = File.ReadAllText(Catalogue);
        var constants = new StringBuilder();
        var numbers = new StringBuilder();
        var names = new StringBuilder();
        var count = 0;
        foreach (Match m in Entry.Matches(text))
        {
            var number = m.Groups[1].Value;
            var name = m.Groups[2].Value;
            var identifier = new StringBuilder();
            foreach (var word in name.Split('-'))
                identifier.Append(char.ToUpperInvariant(word[0])).Append(word.Substring(1));
            constants.Append("        /// <summary>Status ").Append(number).Append(" (<c>").Append(name)
                .Append("</c>).</summary>\n        public const int ").Append(identifier)
                .Append(" = ").Append(number).Append(";\n");
            numbers.Append(number).Append(", ");
            names.Append('"').Append(name).Append("\", ");
            ++count;
        }
        if (count == 0)
        {
            Log.LogError("{0}: no statuses found", Catalogue);
            return false;
        }
        var source = "// Generated at build from " + Path.GetFileName(Catalogue) + "; do not edit.\n" +
                     "namespace DmTevBus\n{\n    public static partial class Status\n    {\n" +
                     constants +
                     "\n        private static readonly int[] CatalogueNumbers = { " + numbers + "};\n" +
                     "        private static readonly string[] CatalogueNames = { " + names + "};\n" +
                     "    }\n}\n";
        Directory.CreateDirectory(Path.GetDirectoryName(Path.GetFullPath(Output))!);
        if (!File.Exists(Output) || File.ReadAllText(Output) != source)
            File.WriteAllText(Output, source);
        return true;
    }
}
