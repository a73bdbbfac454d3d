// English units of sizes, counts and rates. The number formatter reads them directly (it runs
// where no component does) and the text tables carry them so both languages keep the same keys.
export const enNumbers = {
  units: {
    byte: "B",
    kilobyte: "KB",
    megabyte: "MB",
    gigabyte: "GB",
    terabyte: "TB",
    thousand: "K",
    million: "M",
    // English writes a short count's unit close to it ("2.50M"), a size's after a space.
    size: "{{value}} {{unit}}",
    count: "{{value}}{{unit}}",
    rate: "{{size}}/s",
    ofTotal: "{{done}} / {{total}}",
  },
} as const;
