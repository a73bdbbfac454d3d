// Persian units of sizes, counts and rates (read by the number formatter as the English ones are).
export const faNumbers = {
  units: {
    byte: "بایت",
    kilobyte: "کیلوبایت",
    megabyte: "مگابایت",
    gigabyte: "گیگابایت",
    terabyte: "ترابایت",
    thousand: "هزار",
    million: "میلیون",
    size: "{{value}} {{unit}}",
    count: "{{value}} {{unit}}",
    rate: "{{size}} در ثانیه",
    ofTotal: "{{done}} از {{total}}",
  },
} as const;
