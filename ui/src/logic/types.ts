// Placeholder; the record types follow in the next commit.
export {};
