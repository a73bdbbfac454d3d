// English texts of the download tasks the page names itself, and of a failed task's line.
export const enTasks = {
  tasks: {
    minecraft: "Minecraft {{version}}",
    modpack: "Modpack",
    serverProfile: "Server profile",
    serverContent: "Server content",
    content: "Content",
    contentFiles_one: "{{count}} content file",
    contentFiles_other: "{{count}} content files",
    filesOf_one: "{{count}} file of {{subject}}",
    filesOf_other: "{{count}} files of {{subject}}",
    notDownloaded: "Could not download {{names}}.",
    notInstalled: "Could not install {{subject}}.",
    reasonNetwork: "Check your connection and try again.",
    reasonDamaged: "A file arrived damaged; try again.",
    reasonUnavailable: "The download server did not send the files; try again later.",
    reasonDisk: "Free some disk space and try again.",
    retry: "Retry",
  },
} as const;
