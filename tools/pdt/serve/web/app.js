// The page of pdt serve.
