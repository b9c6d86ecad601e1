// (cases to come)
