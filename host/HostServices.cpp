// Placeholder until this unit is written; replace the whole file.
