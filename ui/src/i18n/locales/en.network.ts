// English texts of what a player reads when the network is away: the offline notice of the
// home view and the summary of a task whose files could not be downloaded.
export const enNetwork = {
  network: {
    offlineTitle: "You are offline",
    offlineBody: "The list of game versions could not be loaded. Installed instances still play; new versions need a connection.",
    offlineDetails: "Details",
    retry: "Try again",
    filesFailed_one: "{{count}} file could not be downloaded: {{files}}",
    filesFailed_other: "{{count}} files could not be downloaded: {{files}}",
    hostsUnreachable: "Could not reach {{hosts}}. Check your connection and try again.",
    diskFull: "Not enough disk space for the download.",
  },
} as const;
